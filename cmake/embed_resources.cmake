# Writes a C++ source holding every file of RES_DIR as a byte array, plus the
# resource table that CCUtil::FindResource searches. The table order is fixed
# here: the pictures first, in the order the panel's code refers to them, then
# the window's icon "cc.png", embedded from the desktop entry's icon.
# An entry "name=file" embeds the file under another name.
set(ORDER bg.png btn_start1.png btn_start2.png btn_start3.png btn_start4.png
          btn_stop1.png btn_stop2.png btn_stop3.png btn_stop4.png
          ind1.png ind2.png ind3.png starting.gif stopping.gif help.png
          default.settings.php cc.png=velora-panel-48.png)
set(body "// Generated at build time from res/. Do not edit.\n#include \"core/resources.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(entry IN LISTS ORDER)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts -1 file)
  set(path "${RES_DIR}/${file}")
  if(NOT EXISTS "${path}")
    message(WARNING "Missing resource ${path}")
    continue()
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char res${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {L\"${name}\", ${size}, res${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "} // namespace\n\nconst velResourceEntry velResourceTable[] = {\n${table}    {nullptr, 0, nullptr}};\nconst size_t velResourceCount = ${index};\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
