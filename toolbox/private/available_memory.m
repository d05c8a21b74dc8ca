function [bytes, total] = available_memory(fn)
% AVAILABLE_MEMORY  The bytes a fit may take: FUSEDLAYERS_MEMORY_BYTES, else the system's.
%
%   [BYTES, TOTAL] = AVAILABLE_MEMORY(FN): BYTES is the environment variable
%   FUSEDLAYERS_MEMORY_BYTES when it is set (a cap for a shared machine),
%   else Linux's MemAvailable (/proc/meminfo), else Inf (no reading). TOTAL
%   is the same cap, or MemTotal, or Inf.
  cap = getenv('FUSEDLAYERS_MEMORY_BYTES');
  if ~isempty(cap)
    bytes = str2double(cap);
    if ~(bytes >= 0)
      error([fn ':badMemoryCap'], ['FUSEDLAYERS_MEMORY_BYTES is "%s": set it to a number of ' ...
             'bytes, such as 8e9, or unset it.'], cap);
    end
    total = bytes;
    return;
  end
  bytes = Inf;
  total = Inf;
  fid = fopen('/proc/meminfo', 'r');
  if fid < 0
    return;
  end
  text = fread(fid, Inf, 'char=>char').';
  fclose(fid);
  kb = regexp(text, 'MemAvailable:\s*(\d+)\s*kB', 'tokens', 'once');
  if ~isempty(kb)
    bytes = str2double(kb{1}) * 1024;
  end
  kb = regexp(text, 'MemTotal:\s*(\d+)\s*kB', 'tokens', 'once');
  if ~isempty(kb)
    total = str2double(kb{1}) * 1024;
  end
end
