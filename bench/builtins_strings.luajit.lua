-- Counterpart of bench/builtins_strings.kasm for LuaJIT (Lua 5.1 has no string.pack):
-- the same rounds without the round trip of the counter through its 8-byte packed form
-- (NUM$ and NUM on the machine), which only adds the counter; the same checksum line.
local text = string.rep("the quick brown fox jumps over the lazy dog ", 4) .. "needle"
local find, upper = string.find, string.upper
local sum = 0
for i = 1, 300000 do
  local s = tostring(i)
  sum = sum + tonumber(s)
  sum = sum + (find(text, "needle", 1, true) or 0)
  sum = sum + (find(text, s, 1, true) or 0)
  sum = sum + (text:match(".*()the") or 0)
  sum = sum + (find(text, "[xyz]") or 0)
  sum = sum + (find(text, "[^the ]") or 0)
  sum = sum + #upper(text)
  sum = sum + i
  sum = sum % 1000003
end
io.stderr:write(string.format("checksum %d\n", math.floor(sum)))
