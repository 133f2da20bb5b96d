# Writes the table of compiled interface files (OUTPUT): `quarnel::detail::FUNCTION()` answers every file of FILES
# (separated by |) by its base name with a maker of its widgets (the form's root and all in it, made by the uic header). Run by
# velk_compile_interface_files.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" FILES "${FILES}")
set(includes "")
set(entries "")
foreach(interface_file IN LISTS FILES)
    get_filename_component(name ${interface_file} NAME_WE)
    file(READ ${interface_file} contents)
    if(NOT contents MATCHES "<class>([A-Za-z0-9_]+)</class>")
        message(FATAL_ERROR "${interface_file} names no form class")
    endif()
    string(APPEND includes "#include \"ui_${name}.h\"\n")
    string(APPEND entries "        {\"${name}\", [] { return makeCompiledForm(&::Ui_${CMAKE_MATCH_1}::setupUi); }},\n")
endforeach()
file(WRITE ${OUTPUT} "// Made by the build from the interface files; do not edit.
#include \"Authenticator/View/Kit/CompiledInterfaceFile.h\"

${includes}
namespace quarnel::detail {

std::span<const CompiledInterfaceFile> ${FUNCTION}() {
    static const CompiledInterfaceFile files[] = {
${entries}    };
    return files;
}

}  // namespace quarnel::detail
")
