function lambda2s = path_lambda2_grid(bound, fallback, n)
% PATH_LAMBDA2_GRID  The automatic lambda2 grid under a fusion bound.
%
%   lambda2s = PATH_LAMBDA2_GRID(BOUND, FALLBACK, n): n values, the first 5%
%   above BOUND (so that the solver's tolerance leaves every fit there
%   fused), then n-2 more log-spaced over two decades, and 0; FALLBACK
%   stands in for a bound of 0 (nothing to fuse). One value: the top alone.
  top = 1.05 * bound;
  if ~(top > 0)
    top = fallback;
  end
  if n == 1
    lambda2s = top;
    return;
  end
  lambda2s = [top * logspace(0, log10(0.01), n - 1), 0];
end
