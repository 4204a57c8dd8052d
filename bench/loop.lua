-- Counterpart of bench/loop.kasm.
local s = 0
for k = 1, 50000 do
  for i = 1, 1000 do
    local t = i * 3
    t = t + 7
    t = t - i
    s = s + t
    if s > 1000000 then s = s - 1000000 end
  end
end
io.stderr:write(string.format("loop %d\n", s))
