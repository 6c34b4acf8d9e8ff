-- Checks that hold; the host must report every test as passed.
function test_globals_of_the_engine()
  check(type(IsTerminal('stdout')) == 'boolean', 'IsTerminal answers')
  check_eq(GetObject('no.such.object'), nil, 'unknown object')
end

function test_loop_until_predicate()
  local calls = 0
  local done = run_loop_until(function() calls = calls + 1; return calls == 3 end, 5000)
  check(done, 'predicate became true')
  check_eq(calls, 3, 'predicate calls')
  check_eq(run_loop_until(function() return false end, 30), false, 'time out')
end

function test_temp_dir_is_writable()
  local f = io.open(temp_dir .. '/x.txt', 'w')
  check(f ~= nil, 'temp_dir is writable')
  f:write('x')
  f:close()
end
