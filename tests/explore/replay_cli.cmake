# rdx-explore as a user runs it: a failing seed's printed output, saved as it is, replays
# to the same failure, rdxhost runs it as a script, and the replay's diagram has an arrow per
# event it reports.
# -DEXPLORE=<rdx-explore> -DHOST=<rdxhost> -DDIR=<scratch folder>
file(MAKE_DIRECTORY ${DIR})
set(_printed ${DIR}/failing.txt)
set(_page ${DIR}/replay.html)
file(REMOVE ${_page})

execute_process(COMMAND ${EXPLORE} --seeds 500 --test-fault ping-while-connected
                OUTPUT_FILE ${_printed} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 1)
  message(FATAL_ERROR "the test fault should fail a seed (exit ${_rc})")
endif()
file(READ ${_printed} _text)
if(NOT _text MATCHES "the shrunk schedule fails: ([^\n]*)\n")
  message(FATAL_ERROR "no shrunk failure printed:\n${_text}")
endif()
set(_expected "${CMAKE_MATCH_1}")

execute_process(COMMAND ${EXPLORE} --replay ${_printed} --diagram ${_page}
                OUTPUT_VARIABLE _replay RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 1)
  message(FATAL_ERROR "the replay should fail (exit ${_rc}):\n${_replay}")
endif()
if(NOT _replay MATCHES "^seed [0-9]+: ([^\n]*) \\([0-9]+ tasks run\\)\n")
  message(FATAL_ERROR "no result line:\n${_replay}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL _expected)
  message(FATAL_ERROR "the replay failed otherwise: '${CMAKE_MATCH_1}', not '${_expected}'")
endif()
# The test fault is the explorer's own: on the module itself the script runs clean.
execute_process(COMMAND ${HOST} --quiet --script ${_printed} OUTPUT_VARIABLE _hosted ERROR_VARIABLE _hosted
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "rdxhost --script of the printed text (exit ${_rc}):\n${_hosted}")
endif()
if(NOT _replay MATCHES "diagram: [^\n]*, ([0-9]+) events\n")
  message(FATAL_ERROR "no diagram line:\n${_replay}")
endif()
set(_events ${CMAKE_MATCH_1})
file(READ ${_page} _html)
# The page's rows as data, [kind,from,to,label,seq]: arrows are the kinds 2 to 7.
string(REGEX MATCHALL "[[,]\\[[2-7],[0-9]+,[0-9]+,[0-9]+,[1-9][0-9]*\\]" _arrows "${_html}")
list(LENGTH _arrows _count)
if(NOT _count EQUAL _events OR _count EQUAL 0)
  message(FATAL_ERROR "${_count} arrows in the page for ${_events} events")
endif()

# A replay that holds draws its page too, and exits 0.
execute_process(COMMAND ${EXPLORE} --seed 41 --diagram ${_page} OUTPUT_VARIABLE _replay RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT EXISTS ${_page} OR NOT _replay MATCHES "diagram: ")
  message(FATAL_ERROR "--seed 41 --diagram (exit ${_rc}):\n${_replay}")
endif()
