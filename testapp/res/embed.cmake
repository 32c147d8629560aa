# cmake -DINPUT=file -DOUTPUT=file.cpp -P embed.cmake: the file's bytes as
# res::kIconFile.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "#include \"icon_data.h\"\n\nnamespace res {\n\nconst unsigned char kIconFile[] = {${bytes}};\n"
     "const size_t kIconFileSize = ${size};\n\n}  // namespace res\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
