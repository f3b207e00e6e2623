-- bench_vm_general's twin of its string hash by shifts and xors (run in-process with the passes).
local passes = ...
local byte = string.byte
local s = "The quick brown fox jumps over the lazy dog, 0123456789 times!\n"
for k = 1, 4 do s = s .. s end
local n = #s
local h = 0
for r = 1, passes do
  for i = 1, n do
    h = ((h << 5) ~ (h >> 2) ~ byte(s, i)) & 0xFFFFFF
  end
end
return h
