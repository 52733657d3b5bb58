# Writes OUTPUT, a C++ file defining STATUS_PAGE as the bytes of INPUT.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUTPUT}"
     "#include \"status/status_page.h\"\n\n"
     "const unsigned char STATUS_PAGE[] = {${bytes}};\n"
     "const std::size_t STATUS_PAGE_SIZE = ${size};\n")
