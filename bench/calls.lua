local function fib(k)
  if 2 > k then return k end
  return fib(k - 1) + fib(k - 2)
end
assert(fib(32) == 2178309)
io.stderr:write("calls done\n")
