# Makes a C++ source that holds the web terminal's files as byte arrays,
# so that bbshost serves them wherever it is installed.
#   cmake -DOUT=file.cpp -DFILES="a;b;c" -P embed.cmake
set(text "// Made at build time from host/server/web; do not edit.\n#include \"web/web_files.h\"\n\nnamespace bbs {\nnamespace {\n")
set(table "")
set(n 0)
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "const unsigned char file${n}[] = {${bytes}};\n")
  string(APPEND table "    {\"/${name}\", reinterpret_cast<const char *>(file${n}), ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND text "}  // namespace\n\nconst std::vector<WebFile> &web_files() {\n    static const std::vector<WebFile> files{\n${table}    };\n    return files;\n}\n\n}  // namespace bbs\n")
file(WRITE ${OUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
