# The manual page as plain text for the Windows zip: ASCII, so that cmd's
# "type" shows it whatever the console's code page, with CR LF line ends.
#   cmake -DGROFF=... -DPAGE=ornavel.1 -DTEXT=ornavel.txt -P man_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
