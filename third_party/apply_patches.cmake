# Copies FILES from SRC to DST, then applies each patch in PATCHES in its order (that of
# patches/series) with no fuzz: a patch whose context does not match exactly fails the
# configuration. Runs at configure
# time: the patched copies are prepared in a staging folder and only files whose content changed
# are replaced in DST, so a reconfiguration does not rebuild the library. FILES may name
# files in subfolders.
set(STAGE ${DST}.stage)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE} ${DST})
foreach(f ${FILES})
  get_filename_component(dir ${STAGE}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${SRC}/${f} ${STAGE}/${f})
endforeach()
foreach(p ${PATCHES})
  execute_process(COMMAND patch -p1 --forward --fuzz=0 --silent -i ${p} WORKING_DIRECTORY ${STAGE}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "patch ${p} does not apply with no fuzz after the patches before it in "
                        "patches/series (scripts/refresh-patches.sh refreshes the series)")
  endif()
endforeach()
foreach(f ${FILES})
  get_filename_component(dir ${DST}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${STAGE}/${f} ${DST}/${f} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${STAGE})
