# The DOS build: real-mode tiny-model programs for a 386 or later, made by
# the system g++ with -m16 (no 8086 C++ compiler is within reach).  Each
# program is linked by platform/realdos/tiny.ld into a flat image at 100h and
# gets its MZ header from the host tool mkexe.
set(FL_DOS_DIR ${PROJECT_SOURCE_DIR}/platform/realdos)

set(FL_DOS_COMPILE_OPTIONS
    -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -Os -fno-pic -fno-pie
    -nostdinc -nostdinc++ -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-threadsafe-statics -fno-use-cxa-atexit
    -fno-tree-loop-distribute-patterns -mpreferred-stack-boundary=2
    -ffunction-sections -fdata-sections -fcf-protection=none)
set(FL_DOS_LINK_OPTIONS
    -m16 -nostdlib -static -no-pie -Wl,-m,elf_i386 -Wl,-T,${FL_DOS_DIR}/tiny.ld -Wl,--gc-sections
    -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-u,_start)

# The MZ header tool runs on the build machine.
add_executable(mkexe ${FL_DOS_DIR}/tools/mkexe.cpp)
target_include_directories(mkexe PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(mkexe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# Compile options of every object in a DOS program.
function(fl_dos_objects target)
  target_compile_options(${target} PRIVATE ${FL_DOS_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE FL_STREAM_BUFFER=2048)
  target_include_directories(${target} BEFORE PRIVATE ${FL_DOS_DIR}/include ${PROJECT_SOURCE_DIR})
endfunction()

# fl_dos_program(target EXENAME sources...) builds build-dos/bin/EXENAME.
function(fl_dos_program target exename)
  add_executable(${target} ${ARGN})
  fl_dos_objects(${target})
  target_link_libraries(${target} PRIVATE platform)
  target_link_options(${target} PRIVATE ${FL_DOS_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${exename}.elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/elf
    LINK_DEPENDS ${FL_DOS_DIR}/tiny.ld)
  set(elf ${CMAKE_BINARY_DIR}/elf/${exename}.elf)
  set(bin ${CMAKE_BINARY_DIR}/elf/${exename}.BIN)
  set(exe ${CMAKE_BINARY_DIR}/bin/${exename}.EXE)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND $<TARGET_FILE:mkexe> ${bin} ${exe}
    COMMENT "${exename}.EXE"
    VERBATIM)
  add_dependencies(${target} mkexe)
endfunction()
