# Makes the locales the tests switch to under DIR with localedef, from the
# locale sources of the Debian package locales; those already made stay.
#
#   cmake -DDIR=... -DLOCALES="de_DE.UTF-8;zh_CN.UTF-8" -P make_test_locales.cmake
find_program(LOCALEDEF localedef REQUIRED)
file(MAKE_DIRECTORY "${DIR}")
foreach(locale IN LISTS LOCALES)
  if(EXISTS "${DIR}/${locale}/LC_CTYPE")
    continue()
  endif()
  string(REGEX REPLACE "\\..*$" "" source "${locale}")
  string(REGEX REPLACE "^[^.]*\\." "" charmap "${locale}")
  if(NOT EXISTS "/usr/share/i18n/locales/${source}")
    message(FATAL_ERROR "No locale source for ${locale}: install the Debian package locales.")
  endif()
  execute_process(COMMAND ${LOCALEDEF} -i ${source} -f ${charmap} "${DIR}/${locale}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "localedef could not make ${locale} (status ${result}).")
  endif()
  message(STATUS "Made the locale ${locale} in ${DIR}")
endforeach()
