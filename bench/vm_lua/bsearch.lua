-- bench_vm_general's twin of its binary search (run in-process with n and m).
local n, m = ...
local a = {}
for i = 0, n - 1 do a[i] = i * 3 end
local found, s = 0, 0
for j = 0, m - 1 do
  local key = (j * 7919) % (3 * n)
  local lo, hi = 0, n - 1
  while lo <= hi do
    local mid = (lo + hi) // 2
    local v = a[mid]
    if v == key then
      found = found + 1
      s = s + mid
      break
    end
    if v < key then lo = mid + 1 else hi = mid - 1 end
  end
end
return s + found
