# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the files to pack are in the
# staging folder: signs every program and library there.
file(GLOB_RECURSE files LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.com"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
if(NOT files)
    message(FATAL_ERROR "Nothing to sign in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
execute_process(COMMAND "${CPACK_ORBEK_SIGN_TOOL}" ${files} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Signing the files in ${CPACK_TEMPORARY_INSTALL_DIRECTORY} failed")
endif()
