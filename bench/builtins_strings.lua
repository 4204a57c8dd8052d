-- Benchmark counterpart of bench/builtins_strings.kasm: the same rounds of conversion
-- and searching, the same checksum line.
local text = string.rep("the quick brown fox jumps over the lazy dog ", 4) .. "needle"
local find, upper, pack, unpack = string.find, string.upper, string.pack, string.unpack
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
  sum = sum + unpack(">d", pack(">d", i))
  sum = sum % 1000003
end
io.stderr:write(string.format("checksum %d\n", math.floor(sum)))
