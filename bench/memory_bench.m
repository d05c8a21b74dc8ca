function memory_bench(p, K, varargin)
% MEMORY_BENCH  Peak memory of one fit, in copies of the p-by-p-by-K stack.
%
%   MEMORY_BENCH(p, K) fits seeded data of p variables and K layers (n_k =
%   p/2) at a weight whose screening leaves one block of nearly all of them,
%   with the default (stack-forming when p <= 2000) and with 'LowMemory',
%   true, and prints for each the process's peak resident memory during the
%   fit beyond what it held before (Linux: VmHWM after resetting it through
%   /proc/self/clear_refs), in copies of 8*p^2*K bytes, with the data's own
%   size for comparison. From the copies it states the largest p whose fit
%   of one such block would fit in 24 GB.
%   MEMORY_BENCH(p, K, 'Sizes', ...) is not used; options: 'Lambda' (the
%   lambda1 over n_k, default 0.12) and 'Lambda2' (over n_k, default 0.02).
  o = struct('Lambda', 0.12, 'Lambda2', 0.02);
  for i = 1:2:numel(varargin)
    o.(varargin{i}) = varargin{i + 1};
  end
  n = repmat(round(p / 2), 1, K);
  X = seeded_layers(p, n, 4000 + p + K);
  stack = 8 * p * p * K;
  fprintf('\nPeak memory of one fit: p = %d, K = %d, n_k = %d (one stack = %.0f MB, the data %.0f MB)\n', ...
          p, K, n(1), stack / 2^20, 8 * p * sum(n) / 2^20);
  fprintf('%-12s %8s %10s %10s %9s %9s %12s\n', 'form', 'blocks', 'largest', 'time s', 'peak MB', 'copies', 'p for 24 GB');
  for low = [false true]
    before = rss_kb('VmRSS');
    reset_peak();
    started = tic;
    fit = fused_precision(X, o.Lambda * n(1), o.Lambda2 * n(1), 'LowMemory', low);
    t = toc(started);
    peak = (rss_kb('VmHWM') - before) * 1024;
    copies = peak / stack;
    % copies*8*p^2*K plus the data must stay below 24 GB.
    pmax = floor(sqrt(24 * 2^30 / (copies * 8 * K)));
    names = {'dense Theta', 'sparse Theta'};
    sizes = accumarray(fit.blocks(:), 1);
    fprintf('%-12s %8d %10d %10.1f %9.0f %9.2f %12d\n', names{low + 1}, max(fit.blocks), max(sizes), t, ...
            peak / 2^20, copies, pmax);
    clear fit;
  end
end

function reset_peak()
  fid = fopen('/proc/self/clear_refs', 'w');
  if fid < 0
    error('memory_bench:noProc', 'cannot reset the peak memory through /proc/self/clear_refs (Linux only).');
  end
  fprintf(fid, '5');
  fclose(fid);
end

function kb = rss_kb(field)
  text = fileread('/proc/self/status');
  kb = str2double(regexp(text, [field ':\s*(\d+)'], 'tokens', 'once'));
end
