# Compiles a unit that includes HEADER on the include path of a layer
# (INCLUDES, separated by '|') with the compiler CXX, and checks that the
# include is ALLOWED (it compiles) or not (the header is not found).
#   cmake -DCXX=c++ -DINCLUDES=a|b -DHEADER=csysint.h -DALLOWED=NO -DUNIT=u.cpp -P layer.cmake
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags)
foreach(dir ${dirs})
  list(APPEND flags "-I${dir}")
endforeach()
file(WRITE ${UNIT} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${UNIT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(ALLOWED)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} does not compile on the layer's path:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} is reachable on the layer's path (${INCLUDES})")
elseif(NOT out MATCHES "${HEADER}'?(: No such file or directory| file not found)")
  message(FATAL_ERROR "${HEADER} failed otherwise than by not being found:\n${out}")
endif()
