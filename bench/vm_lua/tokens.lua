-- bench_vm_general's twin of its tokenizer (run in-process with the number of passes).
local passes = ...
local byte = string.byte
local s = "let x1 = 42 + y * 7; while (count < 1000) total = total + 3;\n"
for k = 1, 6 do s = s .. s end
local n = #s
local words, nums, sum, others = 0, 0, 0, 0
for r = 1, passes do
  local i = 1
  while i <= n do
    local c = byte(s, i)
    if c >= 97 and c <= 122 then
      words = words + 1
      i = i + 1
      while i <= n do
        c = byte(s, i)
        if c >= 97 and c <= 122 then
          i = i + 1
        elseif c >= 48 and c <= 57 then
          i = i + 1
        else
          break
        end
      end
    elseif c >= 48 and c <= 57 then
      local v = 0
      while i <= n do
        c = byte(s, i)
        if c < 48 or c > 57 then break end
        v = v * 10 + (c - 48)
        i = i + 1
      end
      nums = nums + 1
      sum = sum + v
    else
      if c ~= 32 and c ~= 10 then others = others + 1 end
      i = i + 1
    end
  end
end
return words * 1000000 + nums * 1000 + others + sum
