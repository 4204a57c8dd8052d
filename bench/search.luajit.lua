-- Counterpart of bench/search.kasm for LuaJIT (Lua 5.1, no integer division): the same
-- search, halving the step by multiplying with 0.5, as the machine does (the last step
-- is 0.5, which ends the loop).
local function find(a, key)
  local p, s = 0, 2048
  repeat
    local q = p + s
    if key > a[q] then p = q end
    s = s * 0.5
  until s < 1
  return p + 1
end
local a = {}
for i = 1, 4095 do a[i] = i * 3 end
local found, total = 0, 0
for _ = 1, 40 do
  total = 0
  for k = 1, 12288 do
    local r = find(a, k)
    if not (r > 4095) and a[r] == k then
      found = found + 1
      total = total + r
    end
  end
end
io.stderr:write(string.format("search %d %d\n", found, total))
