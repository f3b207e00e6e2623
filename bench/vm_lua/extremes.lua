-- bench_vm_general's twin of its running extremes through min, max and abs (run in-process with n).
local n = ...
local min, max, abs = math.min, math.max, math.abs
local x, lo, hi, s = 1, 70000, 0, 0
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  lo = min(lo, x)
  hi = max(hi, x)
  s = s + (hi - lo) + min(max(x, 1000), 60000) + abs(x - 32768)
  if i % 1000 == 999 then lo, hi = 70000, 0 end
end
return s
