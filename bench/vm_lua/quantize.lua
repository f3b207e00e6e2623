-- bench_vm_general's twin of its levels quantised through floor, abs, sign, clamp and power (run
-- in-process with n).
local n = ...
local floor, abs, min, max = math.floor, math.abs, math.min, math.max
local function sign(d) if d > 0 then return 1 elseif d < 0 then return -1 end return 0 end
local function clamp(v, lo, hi) return min(max(v, lo), hi) end
local x, prev, s = 1, 0, 0
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  local q = floor(x / 37)
  local d = q - prev
  s = s + abs(d) + sign(d) + clamp(q, 100, 1500) + d ^ 2 / 1000
  prev = q
end
return s
