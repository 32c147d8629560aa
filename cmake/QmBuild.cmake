# Build settings shared by every target of our own.

# Warnings as errors on our code only; third-party headers come in as system.
function(qm_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    endif()
endfunction()

if(QM_SANITIZE)
    string(REPLACE "," ";" _qm_sanitizers "${QM_SANITIZE}")
    foreach(_s IN LISTS _qm_sanitizers)
        add_compile_options(-fsanitize=${_s})
        add_link_options(-fsanitize=${_s})
    endforeach()
    add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
