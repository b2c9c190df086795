# The MIME message model and its coders under mutation: the sample messages of the mail monitor's
# tests and the inputs it once found faults with (seeds/mime) are the seeds.
if(TARGET wardhost_mailmonitor_mime)
  telvar_fuzz_library(wardhost_mailmonitor_mime)
  telvar_add_fuzz(NAME fuzz_MimeFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/MimeFuzz.cpp LIBS wardhost_mailmonitor_mime_fuzz
                  ITERATIONS 20000
                  SEEDS ${CMAKE_SOURCE_DIR}/wardhost/mailmonitor/tests/data ${CMAKE_CURRENT_LIST_DIR}/seeds/mime)
endif()
