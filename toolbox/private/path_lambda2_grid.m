function lambda2s = path_lambda2_grid(bound, fallback, n, fusion)
% PATH_LAMBDA2_GRID  The automatic lambda2 grid under a fusion bound.
%
%   lambda2s = PATH_LAMBDA2_GRID(BOUND, FALLBACK, n, FUSION): n values, the
%   first 5% above BOUND (so that the solver's tolerance leaves every fit
%   there fused), then n-2 more over two decades, and 0; FALLBACK stands in
%   for a bound of 0 (nothing to fuse). One value: the top alone.
%
%   For 'chain' and 'group' the n-1 values above 0 are log-spaced. For
%   'all' they crowd toward the top, top*10^(-2*t^2) for t evenly spaced
%   from 0 to 1: each layer is tied to every other, so the layers split off
%   within a few tenths of a decade below the bound, and the change
%   instability of stability selection climbs there from almost nothing to
%   several times its bound; log steps of a factor 2 would leave the choice
%   fully fused or well past its best (docs/selection.md).
  top = 1.05 * bound;
  if ~(top > 0)
    top = fallback;
  end
  if n == 1
    lambda2s = top;
    return;
  end
  if n == 2
    % logspace of one value is its end, not the top.
    lambda2s = [top, 0];
  elseif strcmp(fusion, 'all')
    lambda2s = [top * 10 .^ (-2 * linspace(0, 1, n - 1) .^ 2), 0];
  else
    lambda2s = [top * logspace(0, log10(0.01), n - 1), 0];
  end
end
