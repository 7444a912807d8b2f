# The maker's account file made ready for the system-wide place: checked,
# its CaFile rewritten to where the package puts the CA file, and the list
# of conffiles for the Debian package. Included by OrbekPackage.cmake; also
# runs alone, which is how its test drives it:
#   cmake -DACCOUNT=FILE -DSYSTEM_DIR=DIR -DOUT=DIR -P OrbekVendorAccount.cmake
# An install script may include it too and install what it prepares with
# file(INSTALL), as the package test does.

# Where the program looks for the system-wide account: the first folder of
# $XDG_CONFIG_DIRS when none is set, whatever the install prefix.
set(ORBEK_SYSTEM_ACCOUNT_DIR /etc/xdg/ZADIVU/orbek)
# The program reads PasswordEnciphered only from an account file that only
# root can write, in a folder only root can write: no group or world write
# bits, whatever the umask of whoever builds or installs.
set(ORBEK_CONFIG_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(ORBEK_CONFIG_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The file's lines as a list; the INI comment character ';' is CMake's list
# separator, so it travels as a placeholder until the lines are written.
function(orbek_ini_lines file out)
    file(READ "${file}" text)
    string(REPLACE ";" "<orbek-semicolon>" text "${text}")
    string(REGEX REPLACE "\r?\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The value of KEY in [MailAccount], or "" when absent; a key given twice is
# refused, since the rewrite below could not tell which one counts.
function(orbek_account_value lines key out)
    set(section "")
    set(found "")
    set(count 0)
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line MATCHES "^\\[(.*)\\]$")
            set(section "${CMAKE_MATCH_1}")
        elseif(section STREQUAL "MailAccount" AND line MATCHES "^${key}[ \t]*=[ \t]*(.*)$")
            set(found "${CMAKE_MATCH_1}")
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    if(count GREATER 1)
        message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: ${key} is given ${count} times in [MailAccount]")
    endif()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The account's lines with CaFile naming INSTALLED_CA.
function(orbek_rewrite_ca_file lines installed_ca out)
    set(section "")
    set(result "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" stripped)
        if(stripped MATCHES "^\\[(.*)\\]$")
            set(section "${CMAKE_MATCH_1}")
        elseif(section STREQUAL "MailAccount" AND stripped MATCHES "^CaFile[ \t]*=")
            set(line "CaFile=${installed_ca}")
        endif()
        list(APPEND result "${line}")
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The roads SendVia names, lowercased ("smtp" when absent).
function(orbek_account_roads lines out)
    orbek_account_value("${lines}" SendVia send_via)
    string(REGEX REPLACE "<orbek-semicolon>.*$" "" send_via "${send_via}")
    string(REPLACE "\"" "" send_via "${send_via}")
    string(TOLOWER "${send_via}" send_via)
    string(REPLACE "," ";" names "${send_via}")
    set(roads "")
    foreach(road IN LISTS names)
        string(STRIP "${road}" road)
        if(NOT road STREQUAL "")
            list(APPEND roads "${road}")
        endif()
    endforeach()
    if(roads STREQUAL "")
        set(roads smtp)
    endif()
    set(${out} "${roads}" PARENT_SCOPE)
endfunction()

# The keys without which the program refuses the account, and the one that
# cannot work in a file shared by every user of the machine. Only the SMTP
# road needs MailServerHost; the order service road, which mails nothing
# itself, needs no MakerMailbox either.
function(orbek_check_vendor_account lines)
    orbek_account_roads("${lines}" roads)
    set(required "")
    set(mail_roads ${roads})
    list(REMOVE_ITEM mail_roads service)
    if(mail_roads)
        list(APPEND required MakerMailbox)
    endif()
    # list(FIND), not IN_LIST: in script mode no policy is set.
    list(FIND roads smtp smtp_at)
    if(smtp_at GREATER -1)
        list(APPEND required MailServerHost)
    endif()
    foreach(key IN LISTS required)
        orbek_account_value("${lines}" ${key} value)
        if(value STREQUAL "")
            message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: no ${key} in [MailAccount] of ${ORBEK_VENDOR_ACCOUNT}")
        endif()
    endforeach()
    # The order service road reads no secret: one beside it alone would sit
    # in the package for nothing, for whoever copies it to find (the program
    # refuses such an account too).
    if(NOT mail_roads)
        foreach(key IN ITEMS PasswordFile PasswordEnciphered ServiceAccountKeyFile ServiceAccountKeyEnciphered
                             OAuthTokenUrl OAuthClientId OAuthScope)
            orbek_account_value("${lines}" ${key} value)
            if(NOT value STREQUAL "")
                message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: ${key} in [MailAccount] of ${ORBEK_VENDOR_ACCOUNT}, but "
                                    "SendVia names the order service road (service) alone, which reads no password, "
                                    "key or token: delete the line")
            endif()
        endforeach()
    endif()
    orbek_account_value("${lines}" PasswordFile value)
    if(NOT value STREQUAL "")
        message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: PasswordFile must belong to the user who runs the program, "
                            "so it cannot come with the package; use PasswordEnciphered "
                            "(orbek --encipher-mail-password) or Authenticate=false")
    endif()
endfunction()

# The account's CA file, absolute (a relative name counts from the account
# file's folder, as the program reads it); "" when the account names none.
function(orbek_vendor_ca_file lines out)
    orbek_account_value("${lines}" CaFile ca)
    if(ca STREQUAL "")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    if(ca MATCHES "[\"\\\\]|<orbek-semicolon>")
        message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: write CaFile as a plain path, without quotes, "
                            "backslashes or ';' (${ca})")
    endif()
    get_filename_component(account_dir "${ORBEK_VENDOR_ACCOUNT}" DIRECTORY)
    get_filename_component(ca "${ca}" ABSOLUTE BASE_DIR "${account_dir}")
    if(NOT EXISTS "${ca}" OR IS_DIRECTORY "${ca}")
        message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: the CaFile it names is not a file: ${ca}")
    endif()
    get_filename_component(name "${ca}" NAME)
    if(name STREQUAL "mail-account.ini")
        message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: the CaFile may not be called mail-account.ini")
    endif()
    set(${out} "${ca}" PARENT_SCOPE)
endfunction()

# Writes OUT/mail-account.ini (CaFile naming SYSTEM_DIR/<its name>) and
# OUT/conffiles; sets CA_OUT to the CA file to install beside it, or "".
function(orbek_prepare_vendor_account account system_dir out ca_out)
    if(NOT EXISTS "${account}" OR IS_DIRECTORY "${account}")
        message(FATAL_ERROR "ORBEK_VENDOR_ACCOUNT: not a file: ${account}")
    endif()
    set(ORBEK_VENDOR_ACCOUNT "${account}")
    orbek_ini_lines("${account}" lines)
    orbek_check_vendor_account("${lines}")
    orbek_vendor_ca_file("${lines}" ca)

    set(conffiles "${system_dir}/mail-account.ini")
    if(NOT ca STREQUAL "")
        get_filename_component(ca_name "${ca}" NAME)
        orbek_rewrite_ca_file("${lines}" "${system_dir}/${ca_name}" lines)
        list(APPEND conffiles "${system_dir}/${ca_name}")
    endif()
    string(REPLACE ";" "\n" text "${lines}")
    string(REPLACE "<orbek-semicolon>" ";" text "${text}")
    file(WRITE "${out}/mail-account.ini" "${text}")
    string(REPLACE ";" "\n" conffiles_text "${conffiles}")
    file(WRITE "${out}/conffiles" "${conffiles_text}\n")
    set(${ca_out} "${ca}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    orbek_prepare_vendor_account("${ACCOUNT}" "${SYSTEM_DIR}" "${OUT}" ca)
    message("${ca}")
endif()
