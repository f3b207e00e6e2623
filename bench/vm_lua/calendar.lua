-- bench_vm_general's twin of its calendar (run in-process with n): leap years and the months that
-- begin on a Sunday (Zeller's congruence) over the years [1601, 1601 + n).
local n = ...
local s, lp = 0, 0
for i = 0, n - 1 do
  local y = i + 1601
  if y % 4 == 0 and (y % 100 ~= 0 or y % 400 == 0) then lp = lp + 1 end
  for m = 1, 12 do
    local mm, yy
    if m < 3 then
      mm = m + 12
      yy = y - 1
    else
      mm = m
      yy = y
    end
    local k, j = yy % 100, yy // 100
    if (1 + (13 * (mm + 1)) // 5 + k + k // 4 + j // 4 + 5 * j) % 7 == 1 then s = s + 1 end
  end
end
return s * 1000000 + lp
