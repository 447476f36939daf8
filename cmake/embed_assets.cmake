# Writes an assembly file that embeds every file under WEB_DIR with .incbin, and a C++ table
# of (URL path, begin, end). Run at build time: cmake -DWEB_DIR=.. -DOUT_DIR=.. -P embed_assets.cmake
file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)
set(asm ".section .rodata\n")
set(decls "")
set(rows "")
set(i 0)
foreach(rel IN LISTS files)
  if(rel MATCHES "(^|/)\\.")  # dot files stay out
    continue()
  endif()
  string(APPEND asm ".balign 16\n.global tovrik_asset_${i}\ntovrik_asset_${i}:\n.incbin \"${WEB_DIR}/${rel}\"\n.global tovrik_asset_${i}_end\ntovrik_asset_${i}_end:\n.byte 0\n")
  string(APPEND decls "extern \"C\" const unsigned char tovrik_asset_${i}[];\nextern \"C\" const unsigned char tovrik_asset_${i}_end[];\n")
  string(APPEND rows "    {\"/${rel}\", tovrik_asset_${i}, tovrik_asset_${i}_end},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
file(WRITE "${OUT_DIR}/embedded_assets.S" "${asm}")
file(WRITE "${OUT_DIR}/embedded_assets_table.cpp"
"// Generated from the web/ tree at build time.
#include \"shell/embedded_assets.h\"

${decls}
namespace tovrik::shell {

const EmbeddedAsset kEmbeddedAssets[] = {
${rows}    {nullptr, nullptr, nullptr},
};

}  // namespace tovrik::shell
")
