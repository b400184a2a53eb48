# Run by CTest as it starts, once per test program (see tolvarine_test_suite): adds one test per GoogleTest
# suite of the program, which runs the program once for all the suite's cases. The suites are listed from the
# program itself and kept beside it until it is built again. Set by the caller: program, listed (the file
# the list is kept in), labels, environment, thread_records (where each suite's run records whether it
# started a thread) and thread_records_from (another build's records, or empty).
if(NOT EXISTS "${program}")
  get_filename_component(missing "${program}" NAME)
  add_test("${missing}_NOT_BUILT" "${missing}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${listed}" OR "${program}" IS_NEWER_THAN "${listed}")
  # A sanitizer build lists slowly on a machine whose every core is busy: two minutes before giving up.
  execute_process(COMMAND "${program}" --gtest_list_tests OUTPUT_VARIABLE output ERROR_VARIABLE output
                  RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${program} failed (${result}):\n${output}")
  endif()
  string(REPLACE ";" "," output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a dot, at the start of the line (a typed suite's comment after it).
    if(line MATCHES "^([A-Za-z_][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "^DISABLED_")
        list(APPEND suites "${suite}")
      endif()
    endif()
  endforeach()
  file(WRITE "${listed}" "set(suites [==[${suites}]==])\n")
endif()
include("${listed}")
get_filename_component(program_name "${program}" NAME)
file(MAKE_DIRECTORY "${thread_records}")
foreach(suite IN LISTS suites)
  add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
  string(REPLACE "/" "_" record "${program_name}.${suite}")
  set(suite_labels "${labels}")
  # Only a run that ended normally without a thread is taken as single-threaded; no record means "may start one".
  if(thread_records_from AND EXISTS "${thread_records_from}/${record}.single"
     AND NOT EXISTS "${thread_records_from}/${record}.threads")
    list(APPEND suite_labels single-threaded)
  endif()
  set_tests_properties("${suite}" PROPERTIES LABELS "${suite_labels}" TIMEOUT 1800
                       ENVIRONMENT "${environment};TOLVARINE_THREAD_RECORD=${thread_records}/${record}")
endforeach()
