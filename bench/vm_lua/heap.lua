-- bench_vm_general's twin of its array heap (run in-process with n).
local n = ...
local h, size, x = {}, 0, 1
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  local k = size
  size = size + 1
  while k > 0 do
    local p = (k - 1) // 2
    if h[p] <= x then break end
    h[k] = h[p]
    k = p
  end
  h[k] = x
end
local s = 0
for i = 0, n - 1 do
  s = s + h[0] * (i % 7)
  size = size - 1
  local last = h[size]
  local k = 0
  while true do
    local c = 2 * k + 1
    if c >= size then break end
    if c + 1 < size and h[c + 1] < h[c] then c = c + 1 end
    if h[c] >= last then break end
    h[k] = h[c]
    k = c
  end
  h[k] = last
end
return s
