local count = 0
for py = 0, 399 do
  for px = 0, 599 do
    local x0 = px * 0.005 - 2.0
    local y0 = py * 0.005 - 1.0
    local x, y = 0.0, 0.0
    for it = 1, 256 do
      local xx, yy = x * x, y * y
      if xx + yy > 4.0 then break end
      local t = x * y * 2.0
      y = t + y0
      x = xx - yy + x0
      count = count + 1
    end
  end
end
io.stderr:write(string.format("mandel %d\n", count))
