# cmake --install: the installed examples/sample.toml is the source tree's
# with its paths into a build tree replaced by the SDK's own files under the
# prefix (the sample application and splash), the key expected beside the
# config, and the runtime left out (the installer then uses a system runtime
# or downloads one), so the README's steps work from the prefix alone.
# In: TESSARON_SAMPLE (the source file), TESSARON_SAMPLE_WORK (a build-tree
# folder), TESSARON_EXAMPLES (the installed examples folder, absolute).
file(READ "${TESSARON_SAMPLE}" text)
macro(swap from to)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${TESSARON_SAMPLE} no longer holds '${from}': update cmake/InstallSample.cmake")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
endmacro()
string(FIND "${text}" "\n\n" header_end)
string(SUBSTRING "${text}" ${header_end} -1 text)
set(text "# An installer of the sample application and its DedarurAvuzuvo, from this
# SDK's own files: copy this file into a folder of yours, make a key there
# (`tessaron-pack keygen vendor.key`), then `tessaron-pack build sample.toml`.
#
# Paths in this file are relative to this file's folder; paths given on the
# command line with --set KEY=VALUE are relative to the current folder.
# Versions are 1 to 18 decimal digits. Names may not contain \"-\" or \"/\".${text}")
swap("output = \"../build/demo/TessaronDemo-installer\"" "output = \"TessaronDemo-installer\"")
swap("key = \"../build/demo/signing.key\"     " "key = \"vendor.key\"                    ")
swap("splash = \"../build/demo/splash.png\"" "splash = \"${TESSARON_EXAMPLES}/splash.png\"")
swap("\nversion = 17\nfolder = \"../build/java/runtime\"\n"
     "\n# version = 17\n# folder = \"path/to/a/jlink/image\"       # see the README: jlink ... --compress=0\n")
swap("folder = \"../build/java/app\"" "folder = \"${TESSARON_EXAMPLES}/app\"")
if(text MATCHES "\\.\\./build")
  message(FATAL_ERROR "the installed sample.toml would still name a build tree: update cmake/InstallSample.cmake")
endif()
file(WRITE "${TESSARON_SAMPLE_WORK}/sample.toml" "${text}")
file(INSTALL "${TESSARON_SAMPLE_WORK}/sample.toml" DESTINATION "${TESSARON_EXAMPLES}")
