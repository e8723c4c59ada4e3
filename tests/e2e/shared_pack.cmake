# Packs the real runtime once for the end-to-end tests that share it (packing
# its 75 MB takes a minute); they only read what is made here.
#   cmake -DPACK=<tessaron-pack> -DSOURCE=<source folder> -DJAVA=<build/java>
#         -DWHAT=<sample|runtime> -DOUT=<folder> -P shared_pack.cmake
# WHAT=sample:  OUT/installer, the example config built with a key of its own.
# WHAT=runtime: OUT/signing.key and OUT/runtime.p2.l2, the runtime's component
#               archive signed with that key, as an update folder serves it.
# OUT is made afresh, under another name first, so a reader never sees half of it.
# Without the jlink runtime nothing is made: the tests skip themselves.
cmake_minimum_required(VERSION 3.20)

foreach(var PACK SOURCE JAVA WHAT OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "shared_pack.cmake: -D${var}=... is missing")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
if(NOT EXISTS ${JAVA}/runtime/bin/java OR NOT EXISTS ${JAVA}/app/TessaronLaunch)
  message(STATUS "The jlink runtime was not built: nothing to pack")
  return()
endif()

set(partial ${OUT}.partial)
file(REMOVE_RECURSE ${partial})
file(MAKE_DIRECTORY ${partial})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${PACK} keygen ${partial}/signing.key)
if(WHAT STREQUAL "sample")
  run(${PACK} build ${SOURCE}/examples/sample.toml --out ${partial}/installer
      --set key=${partial}/signing.key
      --set splash=${SOURCE}/tests/splash/pngsuite/basn6a16.png
      --set gu.folder=${JAVA}/gu --set app.folder=${JAVA}/app --set runtime.folder=${JAVA}/runtime)
elseif(WHAT STREQUAL "runtime")
  run(${PACK} archive ${JAVA}/runtime ${partial}/runtime.p2.l2 --key ${partial}/signing.key)
else()
  message(FATAL_ERROR "shared_pack.cmake: WHAT is sample or runtime, not \"${WHAT}\"")
endif()
file(RENAME ${partial} ${OUT})
