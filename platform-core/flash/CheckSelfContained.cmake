# Fails when OBJECT (an ELF object) refers to any symbol it does not define:
# the pflash driver runs from RAM while the flash answers only its status,
# so it may call nothing that stays in the ROM.
execute_process(COMMAND ${NM} --undefined-only ${OBJECT} OUTPUT_VARIABLE Undefined RESULT_VARIABLE Failed)
if(Failed)
  message(FATAL_ERROR "${NM} failed on ${OBJECT}")
endif()
string(STRIP "${Undefined}" Undefined)
if(NOT Undefined STREQUAL "")
  message(FATAL_ERROR "${OBJECT} must run from RAM and call nothing outside itself, but it refers to:\n${Undefined}")
endif()
file(TOUCH ${STAMP})
