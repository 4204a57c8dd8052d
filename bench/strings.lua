local s, t = "", ""
for i = 1, 2000000 do
  s = s .. "abcdefgh"
  t = string.sub(s, 3, 6)
  t = t .. s
  local c = s > t
  s = string.sub(s, 1, 40)
end
io.stderr:write(string.format("strings %s %d\n", s, #t))
