local function fib(k)
  if 2 > k then return k end
  return fib(k - 1) + fib(k - 2)
end
io.stderr:write(string.format("calls %d\n", fib(32)))
