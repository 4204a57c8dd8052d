-- Counterpart of bench/findtext.kasm: the same text, one plain find per occurrence.
local x, t = 1, {}
for i = 1, 10000 do
  x = (x * 75 + 74) % 65537
  local k = x % 4 + 1
  t[i] = string.sub("abcd", k, k)
end
local text = table.concat(t)
local find = string.find
local count = 0
for r = 1, 2000 do
  local p = find(text, "d", 1, true)
  while p do count = count + 1; p = find(text, "d", p + 1, true) end
  p = find(text, "ab", 1, true)
  while p do count = count + 1; p = find(text, "ab", p + 1, true) end
  p = find(text, "dcba", 1, true)
  while p do count = count + 1; p = find(text, "dcba", p + 1, true) end
end
io.stderr:write(string.format("findtext %d\n", count))
