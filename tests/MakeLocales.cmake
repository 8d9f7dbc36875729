# Builds zh_CN in UTF-8, GB18030 and GBK into DIR, once.
foreach(codeset UTF-8 GB18030 GBK)
  if(NOT EXISTS ${DIR}/zh_CN.${codeset}/LC_CTYPE)
    file(MAKE_DIRECTORY ${DIR})
    execute_process(COMMAND localedef -i zh_CN -f ${codeset} ${DIR}/zh_CN.${codeset}
                    RESULT_VARIABLE result)
    if(NOT EXISTS ${DIR}/zh_CN.${codeset}/LC_CTYPE)
      message(FATAL_ERROR "localedef failed for zh_CN.${codeset} (${result})")
    endif()
  endif()
endforeach()
