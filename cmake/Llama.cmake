# llama.cpp for the local clean-up engine: the prebuilt shared libraries and headers that
# scripts/fetch-llama pins and unpacks into third_party/llama.cpp (fetched here when missing).
# Target TarnwellLlama carries both; the libraries' folder ends up in the build RPATH.

function(tarnwell_add_llama)
  set(dir ${PROJECT_SOURCE_DIR}/third_party/llama.cpp)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-llama RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "llama.cpp could not be fetched into ${dir}: run scripts/setup")
  endif()
  file(GLOB llama_library ${dir}/lib/libllama.*.so)
  file(GLOB ggml_library ${dir}/lib/libggml.*.so)
  if(NOT llama_library OR NOT ggml_library OR NOT EXISTS ${dir}/lib/libggml-base.so)
    message(FATAL_ERROR "llama.cpp libraries missing in ${dir}/lib: remove ${dir} and run scripts/setup")
  endif()
  add_library(TarnwellLlama INTERFACE)
  target_include_directories(TarnwellLlama SYSTEM INTERFACE ${dir}/include)
  target_link_libraries(TarnwellLlama INTERFACE ${llama_library} ${ggml_library} ${dir}/lib/libggml-base.so)
  set(TARNWELL_LLAMA_VOCAB_DIR ${dir}/models PARENT_SCOPE)
endfunction()
