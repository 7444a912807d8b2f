# The warnings every target of this project is built with. The test build
# turns them into errors (ORBEK_WARNINGS_AS_ERRORS), so none can land.
option(ORBEK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(orbek_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(ORBEK_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
