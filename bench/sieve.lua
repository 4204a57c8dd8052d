local count
local flags = {}
for r = 1, 10 do
  count = 0
  for i = 2, 1000000 do flags[i] = 1 end
  for i = 2, 1000000 do
    if flags[i] ~= 0 then
      count = count + 1
      for j = i + i, 1000000, i do flags[j] = 0 end
    end
  end
end
io.stderr:write(string.format("sieve %d\n", count))
