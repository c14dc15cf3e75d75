# The translations carried under ":/translations": the system's own texts made by lrelease, and
# Qt's own texts for every language but English. Debian's qt_<lang>.qm only names the catalogues
# that hold Qt's texts (it fails to load alone), so each is merged from those catalogues.

find_package(Qt5 5.15 REQUIRED COMPONENTS LinguistTools)

set(PAKWRIGHT_OWN_LANGUAGES de en fr it ja pl ru zh_CN)
set(PAKWRIGHT_QT_LANGUAGES de fr it ja pl ru zh_CN)

get_target_property(pakwright_qmake Qt5::qmake IMPORTED_LOCATION)
get_target_property(pakwright_lconvert Qt5::lconvert IMPORTED_LOCATION)
execute_process(COMMAND ${pakwright_qmake} -query QT_INSTALL_TRANSLATIONS
                OUTPUT_VARIABLE pakwright_qt_translations
                OUTPUT_STRIP_TRAILING_WHITESPACE)

set(pakwright_translations_source ${CMAKE_SOURCE_DIR}/src/resources/translations)
set(pakwright_translations_build ${CMAKE_BINARY_DIR}/translations)
file(MAKE_DIRECTORY ${pakwright_translations_build})

set(pakwright_qrc_files "")
foreach(language ${PAKWRIGHT_OWN_LANGUAGES})
    set(ts ${pakwright_translations_source}/${language}.ts)
    set(qm ${pakwright_translations_build}/${language}.qm)
    add_custom_command(OUTPUT ${qm}
                       COMMAND Qt5::lrelease -silent ${ts} -qm ${qm}
                       DEPENDS ${ts} VERBATIM)
    string(APPEND pakwright_qrc_files "<file>${language}.qm</file>")
endforeach()

foreach(language ${PAKWRIGHT_QT_LANGUAGES})
    set(stub ${pakwright_qt_translations}/qt_${language}.qm)
    if(NOT EXISTS ${stub})
        message(FATAL_ERROR "${stub} is missing: install qttranslations5-l10n")
    endif()
    execute_process(COMMAND ${pakwright_lconvert} -i ${stub} -of ts -o -
                    OUTPUT_VARIABLE stub_ts)
    string(REGEX MATCHALL "catalog=\"[^\"]+\"" catalogues "${stub_ts}")
    set(inputs "")
    foreach(catalogue ${catalogues})
        string(REGEX REPLACE "catalog=\"([^\"]+)\"" "\\1" name "${catalogue}")
        list(APPEND inputs ${pakwright_qt_translations}/${name}.qm)
    endforeach()
    if(NOT inputs)
        set(inputs ${stub})
    endif()
    set(qm ${pakwright_translations_build}/qt_${language}.qm)
    add_custom_command(OUTPUT ${qm}
                       COMMAND Qt5::lconvert -i ${inputs} -o ${qm}
                       DEPENDS ${inputs} VERBATIM)
    string(APPEND pakwright_qrc_files "<file>qt_${language}.qm</file>")
endforeach()

set(pakwright_translations_qrc ${pakwright_translations_build}/translations.qrc)
set(qrc_text "<RCC><qresource prefix=\"/translations\">${pakwright_qrc_files}</qresource></RCC>\n")
if(EXISTS ${pakwright_translations_qrc})
    file(READ ${pakwright_translations_qrc} previous_qrc_text)
endif()
if(NOT previous_qrc_text STREQUAL qrc_text)
    file(WRITE ${pakwright_translations_qrc} "${qrc_text}")
endif()
qt5_add_resources(PAKWRIGHT_TRANSLATION_SOURCES ${pakwright_translations_qrc})
