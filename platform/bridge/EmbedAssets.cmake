# Writes a C++ source holding bridge.js and the shell pages as raw string literals.
file(READ ${BRIDGE_SCRIPT} script)
file(READ ${SHELL_PAGE} shell)
file(READ ${LINK_PROBLEM_PAGE} linkProblem)
foreach(text script shell linkProblem)
  string(FIND "${${text}}" ")bridgeasset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "an embedded web file holds the literal's end marker")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from platform/bridge/web/ at build time.
#include \"platform/bridge/BridgeAssets.h\"

namespace platform::bridge::BridgeAssets {

std::string_view bridgeScript() {
    static constexpr std::string_view text = R\"bridgeasset(${script})bridgeasset\";
    return text;
}

std::string_view shellPage() {
    static constexpr std::string_view text = R\"bridgeasset(${shell})bridgeasset\";
    return text;
}

std::string_view linkProblemPage() {
    static constexpr std::string_view text = R\"bridgeasset(${linkProblem})bridgeasset\";
    return text;
}

}  // namespace platform::bridge::BridgeAssets
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
