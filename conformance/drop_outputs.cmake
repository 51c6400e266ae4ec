# cmake -DDIR=... -P drop_outputs.cmake: removes what the runner printed
# (output.txt) from a results folder, which the kit does not compare and
# which names the folder it was written in.
file(GLOB_RECURSE outputs ${DIR}/*/output.txt)
if(outputs)
  file(REMOVE ${outputs})
endif()
