function transcriptome_bench(p, K, n, moduleSize)
% TRANSCRIPTOME_BENCH  One fit of whole-transcriptome size from the data.
%
%   TRANSCRIPTOME_BENCH(p, K, n, moduleSize) draws K layers of n samples of
%   p variables in modules of moduleSize variables; within a module the
%   variables form a chain (an autoregression of order one along the
%   module, coefficient 0.55 to 0.65 depending on the layer, so that the
%   layers differ a little), and modules are independent. It fits them with
%   'Standardize', true at lambda1 = 0.3*n and lambda2 = 0.2*n (K > 1):
%   per layer lambda1 + lambda2 = 0.5*n lies above the largest noise
%   correlation of 2e8 pairs at n = 200 (about 0.44), so screening joins
%   only each module's neighbours, into blocks of about a module, and prints the blocks, the time of each stage and the peak
%   resident memory beyond the data (Linux VmHWM, reset before the fit).
%   Defaults: p = 20000, K = 4, n = 200, moduleSize = 2000.
  if nargin < 1, p = 20000; end
  if nargin < 2, K = 4; end
  if nargin < 3, n = 200; end
  if nargin < 4, moduleSize = 2000; end
  randn('state', 20000 + p + K);
  X = cell(1, K);
  for k = 1:K
    phi = 0.55 + 0.1 * (k - 1) / max(K - 1, 1);
    E = randn(n, p);
    Xk = E;
    for j = 2:p
      if mod(j - 1, moduleSize) ~= 0
        Xk(:, j) = phi * Xk(:, j - 1) + sqrt(1 - phi ^ 2) * E(:, j);
      end
    end
    X{k} = Xk;
  end
  clear E Xk;
  data = 8 * p * n * K;
  fprintf('\nOne fit from the data: p = %d, K = %d, n_k = %d, modules of %d (the data %.0f MB; the stack would be %.1f GB)\n', ...
          p, K, n, moduleSize, data / 2^20, 8 * p * p * K / 2^30);
  before = rss_kb('VmRSS');
  fid = fopen('/proc/self/clear_refs', 'w');
  fprintf(fid, '5');
  fclose(fid);
  started = tic;
  fit = fused_precision(X, 0.3 * n, 0.2 * n * (K > 1), 'Standardize', true, 'Verbose', true);
  t = toc(started);
  peak = (rss_kb('VmHWM') - before) * 1024;
  sizes = accumarray(fit.blocks(:), 1);
  form = 'dense';
  if iscell(fit.Theta)
    form = 'sparse';
  end
  fprintf(['fit: %.1f s, converged %d, %d blocks (largest %d, %d single variables), edges per layer %s,\n' ...
           '     peak memory beyond the data %.2f GB (%.1f copies of the largest block''s stack; Theta in the %s form)\n'], ...
          t, fit.converged, numel(sizes), max(sizes), sum(sizes == 1), int2str(fit.edges), peak / 2^30, ...
          peak / (8 * max(sizes) ^ 2 * K), form);
end

function kb = rss_kb(field)
  text = fileread('/proc/self/status');
  kb = str2double(regexp(text, [field ':\s*(\d+)'], 'tokens', 'once'));
end
