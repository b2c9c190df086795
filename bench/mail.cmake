# POP3 and SMTP of a large attachment through the network filter with the mail monitor on, beside direct
# connections, and the service's memory while an endless or unterminated message streams through.
if(TARGET wardhost_NetworkFilter AND TARGET wardhost_mailmonitor AND TARGET scanwerk AND TARGET telvar_testsupport)
  add_executable(bench_mail ${CMAKE_CURRENT_LIST_DIR}/MailBench.cpp)
  target_link_libraries(bench_mail PRIVATE wardhost_NetworkFilter wardhost_mailmonitor telvar_testsupport)
  add_dependencies(bench_mail scanwerk)
endif()
