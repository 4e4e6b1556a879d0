# Runs PROGRAM on INPUT from INPUT's directory and checks that it succeeds,
# writes exactly EXPECTED, prints nothing on standard output, and prints on
# standard error exactly the file next to EXPECTED with the suffix .err, or
# nothing when there is none.
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(REMOVE ${OUTPUT})
get_filename_component(inputdir ${INPUT} DIRECTORY)
get_filename_component(inputname ${INPUT} NAME)
execute_process(COMMAND ${PROGRAM} ${inputname} ${OUTPUT}
  WORKING_DIRECTORY ${inputdir}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "\\.out$" ".err" errfile ${EXPECTED})
set(experr "")
if(EXISTS ${errfile})
  file(READ ${errfile} experr)
endif()
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL experr)
  message(FATAL_ERROR "status ${status}, stdout '${out}', stderr '${err}', expected stderr '${experr}'")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differ)
if(differ)
  execute_process(COMMAND diff ${EXPECTED} ${OUTPUT})
  message(FATAL_ERROR "${OUTPUT} differs from ${EXPECTED}")
endif()
