# Packs the real runtime once for the end-to-end tests that share it (packing
# its 75 MB takes a minute); they only read what is made here.
#   cmake -DPACK=<tessaron-pack> -DSOURCE=<source folder> -DJAVA=<build/java>
#         -DWHAT=<sample|runtime> -DOUT=<folder> -P shared_pack.cmake
# WHAT=sample:  OUT/installer, the example config built with a key of its own.
# WHAT=runtime: OUT/signing.key and OUT/runtime.p2.l2, the runtime's component
#               archive signed with that key, as an update folder serves it.
# WHAT=desktop: OUT/installer-user and OUT/installer-all, the example config for
#               a per-user and an all-users install of a copy of the application
#               folder with an icon (OUT/app/icon.png, 32x32) and a pre-uninstall class.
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
elseif(WHAT STREQUAL "desktop")
  file(COPY ${JAVA}/app/ DESTINATION ${partial}/app)
  file(COPY_FILE ${SOURCE}/tests/splash/pngsuite/basn6a08.png ${partial}/app/icon.png)
  foreach(type user all)
    run(${PACK} build ${SOURCE}/examples/sample.toml --out ${partial}/installer-${type}
        --set key=${partial}/signing.key
        --set splash=${SOURCE}/tests/splash/pngsuite/basn6a16.png
        --set installer.install_type=perm_${type}
        --set app.launch.icon=icon.png
        --set app.launch.pre_uninstall_class=tessaron.sample.SampleUninstall
        --set gu.folder=${JAVA}/gu --set app.folder=${partial}/app --set runtime.folder=${JAVA}/runtime)
  endforeach()
elseif(WHAT STREQUAL "runtime")
  run(${PACK} archive ${JAVA}/runtime ${partial}/runtime.p2.l2 --key ${partial}/signing.key)
else()
  message(FATAL_ERROR "shared_pack.cmake: WHAT is sample, runtime or desktop, not \"${WHAT}\"")
endif()
file(RENAME ${partial} ${OUT})
