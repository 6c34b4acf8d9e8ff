function test_a_check_fails()
  check(1 == 2, 'one is not two')
  check(true, 'fine')
end

function test_b_values_differ()
  check_eq('abc', 'abd', 'strings')
end

function test_c_script_error()
  local t = nil
  return t.field
end

function test_d_passes()
  check_eq(2 + 2, 4, 'sum')
end

not_a_test = function() error('never called') end
