-- bench_vm_general's twin of its word frequencies (run in-process with the number of passes).
local passes = ...
local byte, sub = string.byte, string.sub
local s = "the quick brown fox jumps over the lazy dog; the dog sleeps and the fox " ..
          "runs, a quick fox and a lazy dog meet over the hill at noon."
local n = #s
local words, counts, m = {}, {}, 0
for p = 1, passes do
  local i = 1
  while i <= n do
    local c = byte(s, i)
    if c >= 97 and c <= 122 then
      local st = i
      i = i + 1
      while i <= n do
        c = byte(s, i)
        if c < 97 or c > 122 then break end
        i = i + 1
      end
      local w = sub(s, st, i - 1)
      local k = 0
      while k < m and words[k] ~= w do k = k + 1 end
      if k == m then
        words[m] = w
        counts[m] = 0
        m = m + 1
      end
      counts[k] = counts[k] + 1
    else
      i = i + 1
    end
  end
end
local t = 0
for k = 0, m - 1 do t = t + counts[k] * (k + 1) * #words[k] end
return t + m
