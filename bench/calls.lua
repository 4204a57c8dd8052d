local function fib(k)
  if 2 > k then return k end
  return fib(k - 1) + fib(k - 2)
end
assert(fib(30) == 832040)
io.stderr:write("calls done\n")
