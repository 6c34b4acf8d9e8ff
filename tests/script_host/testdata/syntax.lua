function test_x(
