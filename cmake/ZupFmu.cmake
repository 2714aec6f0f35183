# cmake/ZupFmu.cmake: builds the project's own FMUs (tests/fmu/) and tells tests where they are.
#
# zup_add_fmu(ID FMI 2|3 XML file SOURCES... [DEFINITIONS...]) compiles the model's sources with
# the frame of that FMI version into a MODULE library ID.so, lays out modelDescription.xml and
# binaries/<platform>/ID.so in a staging folder and zips it into ${ZUP_FMU_DIR}/ID.fmu. The XML
# may write @FMU_ID@ where the modelIdentifier goes. Every FMU joins the target `fmus` and the
# global property ZUP_FMUS ("ID:FMI" items).
#
# zup_use_fmus(TARGET) makes a test depend on the FMUs and gives it ZUP_TEST_FMU_DIR.

set(ZUP_FMU_DIR ${CMAKE_BINARY_DIR}/fmus)
set(ZUP_FMU_FRAME_DIR ${CMAKE_SOURCE_DIR}/tests/fmu/frame)

# The platform folders of the two standards for this machine.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZUP_FMI2_PLATFORM linux64)
  set(ZUP_FMI3_PLATFORM x86_64-linux)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(ZUP_FMI2_PLATFORM linux64)  # FMI 2 names no other 64-bit Linux
  set(ZUP_FMI3_PLATFORM aarch64-linux)
else()
  set(ZUP_FMI2_PLATFORM linux32)
  set(ZUP_FMI3_PLATFORM x86-linux)
endif()

if(NOT TARGET fmus)
  add_custom_target(fmus ALL)
endif()

function(zup_add_fmu id)
  cmake_parse_arguments(ARG "" "FMI;XML" "SOURCES;DEFINITIONS" ${ARGN})
  set(stage ${CMAKE_BINARY_DIR}/fmu_stage/${id})
  set(platform ${ZUP_FMI${ARG_FMI}_PLATFORM})
  add_library(${id} MODULE ${ARG_SOURCES} ${ZUP_FMU_FRAME_DIR}/frame.c ${ZUP_FMU_FRAME_DIR}/fmi${ARG_FMI}_frame.c)
  set_target_properties(${id} PROPERTIES
    PREFIX ""
    C_STANDARD 11
    C_STANDARD_REQUIRED ON
    C_EXTENSIONS OFF
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${stage}/binaries/${platform})
  target_include_directories(${id} PRIVATE ${CMAKE_SOURCE_DIR}/third_party/fmi/fmi${ARG_FMI} ${ZUP_FMU_FRAME_DIR})
  target_compile_definitions(${id} PRIVATE ZF_FMI=${ARG_FMI} ${ARG_DEFINITIONS})
  target_compile_options(${id} PRIVATE -Wpedantic)
  target_link_libraries(${id} PRIVATE m)

  set(FMU_ID ${id})
  configure_file(${ARG_XML} ${stage}/modelDescription.xml @ONLY)
  set(fmu ${ZUP_FMU_DIR}/${id}.fmu)
  add_custom_command(OUTPUT ${fmu}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUP_FMU_DIR}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${fmu}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${fmu} --format=zip modelDescription.xml binaries
    WORKING_DIRECTORY ${stage}
    DEPENDS ${id} ${stage}/modelDescription.xml
    COMMENT "Zipping ${id}.fmu"
    VERBATIM)
  add_custom_target(${id}_fmu DEPENDS ${fmu})
  add_dependencies(fmus ${id}_fmu)
  set_property(GLOBAL APPEND PROPERTY ZUP_FMUS "${id}:${ARG_FMI}")
endfunction()

function(zup_use_fmus target)
  add_dependencies(${target} fmus)
  target_compile_definitions(${target} PRIVATE ZUP_TEST_FMU_DIR="${ZUP_FMU_DIR}")
endfunction()
