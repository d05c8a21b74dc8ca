function datascreen_bench(moduleDir, p, threads, shares, lambda2Share)
% DATASCREEN_BENCH  Time of datascreen from the data, K = 4 layers of n_k = 200.
%
%   DATASCREEN_BENCH(MODULEDIR, P, THREADS, SHARES, LAMBDA2SHARE) draws
%   seeded layered data over P variables in modules of correlated genes (one
%   module of 3000, modules of 20 to 400 for half of the rest, the others
%   independent), standardises, finds lambda1max at lambda2 = 0, and then
%   screens at lambda1 = SHARES * lambda1max (default [0.5 0.4 0.3]) and
%   lambda2 = LAMBDA2SHARE * lambda1 (default 0), with THREADS threads
%   (default 4). It prints one line per call: time, blocks, the largest
%   block and the single variables. Peak memory is the process's: run it
%   under /usr/bin/time -v (bench/datascreen_bench.sh does).

  if nargin < 3 || isempty(threads)
    threads = 4;
  end
  if nargin < 4 || isempty(shares)
    shares = [0.5 0.4 0.3];
  end
  if nargin < 5 || isempty(lambda2Share)
    lambda2Share = 0;
  end
  addpath(moduleDir);
  K = 4;
  n = 200 * ones(1, K);
  started = tic;
  X = layered_modules(p, n, 17);
  fprintf('p = %d, K = %d, n_k = %d: data drawn in %.1f s (%.0f MB)\n', p, K, n(1), toc(started), ...
          8 * p * sum(n) / 2^20);
  w = n;
  before = status_mb('VmHWM');
  started = tic;
  m = datascreen(X, w, 'lambda1max', 0, true, threads);
  fprintf('  lambda1max = %.6g (lambda2 = 0): %.2f s on %d thread(s)\n', m, toc(started), threads);
  for share = shares
    lambda1 = share * m;
    lambda2 = lambda2Share * lambda1;
    started = tic;
    [labels, nblocks] = datascreen(X, w, lambda1, lambda2, true, threads);
    t = toc(started);
    sizes = accumarray(labels(:), 1);
    fprintf(['  lambda1 = %.3g*lambda1max, lambda2 = %.3g: %.2f s; %d blocks, largest %d, ' ...
             '%d single variables\n'], share, lambda2, t, nblocks, max(sizes), sum(sizes == 1));
  end
  after = status_mb('VmHWM');
  fprintf(['  peak resident memory: %.0f MB with the data drawn, %.0f MB after the calls ' ...
           '(+%.0f MB; the covariance stack would be %.0f MB)\n'], before, after, after - before, ...
          8 * p^2 * K / 2^20);
end

% A memory figure of this process from /proc/self/status (Linux), in MB.
function mb = status_mb(field)
  text = fileread('/proc/self/status');
  kb = sscanf(regexp(text, [field ':\s*(\d+)'], 'tokens', 'once'){1}, '%d');
  mb = kb / 1024;
end

% Modules of genes that share a factor per sample; the loadings change a
% little from layer to layer, as in related conditions.
function X = layered_modules(p, n, seed)
  randn('state', seed);
  rand('state', seed);
  big = min(3000, floor(p / 2));
  sizes = big;
  while sum(sizes) < big + (p - big) / 2
    sizes(end + 1) = 20 + floor(380 * rand() ^ 2); %#ok<AGROW>
  end
  module = repelem(1:numel(sizes), sizes);
  module = [module(1:min(end, p)), zeros(1, p - min(numel(module), p))];
  inModule = module > 0;
  loading = 0.8 + 0.6 * rand(1, p);
  X = cell(1, numel(n));
  for k = 1:numel(n)
    F = randn(n(k), numel(sizes));
    layerLoading = loading .* (1 + 0.1 * randn(1, p));
    Z = randn(n(k), p);
    Z(:, inModule) = Z(:, inModule) + bsxfun(@times, F(:, module(inModule)), layerLoading(inModule));
    X{k} = Z;
  end
end
