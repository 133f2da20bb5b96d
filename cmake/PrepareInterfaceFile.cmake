# Prepares an interface file (INPUT) for uic (OUTPUT): every plain label is made the kit's measured label, which keeps
# its size answers for the whole application. A file that names two objects alike fails here: uic would rename the
# second, and the form's member of that name would be a control other than the one the file names so. Run by
# velk_compile_interface_files.
cmake_minimum_required(VERSION 3.25)
file(READ ${INPUT} contents)
string(REGEX MATCHALL "<(widget|layout|spacer) [^>]*name=\"[^\"]+\"" named "${contents}")
set(names)
foreach(element IN LISTS named)
    string(REGEX REPLACE ".*name=\"([^\"]+)\"" "\\1" name "${element}")
    if(name IN_LIST names)
        message(FATAL_ERROR "${INPUT}: more than one object is named \"${name}\"")
    endif()
    list(APPEND names ${name})
endforeach()
string(REPLACE "<widget class=\"QLabel\"" "<widget class=\"quarnel::MeasuredLabel\"" contents "${contents}")
set(measured_label "<customwidget><class>quarnel::MeasuredLabel</class><extends>QLabel</extends><header>Authenticator/View/Kit/MeasuredLabel.h</header></customwidget>")
if(contents MATCHES "</customwidgets>")
    string(REPLACE "</customwidgets>" " ${measured_label}\n </customwidgets>" contents "${contents}")
else()
    string(REPLACE "</ui>" " <customwidgets>${measured_label}</customwidgets>\n</ui>" contents "${contents}")
endif()
file(WRITE ${OUTPUT} "${contents}")
