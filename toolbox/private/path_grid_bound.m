function bound = path_grid_bound(fn, problem, lambda1s, opts)
% PATH_GRID_BOUND  The fusion bound over a whole lambda1 grid.
%
%   BOUND = PATH_GRID_BOUND(FN, PROBLEM, lambda1s, OPTS) is the smallest
%   lambda2 at which the fit of every lambda1 of the grid is fully fused:
%   the largest of PATH_FUSION_BOUND over the grid, each from the fully
%   fused fit there (FUSED_FIT, warm-started down the grid). For 'group',
%   the smallest lambda2 at which every fit of the grid is empty, which the
%   smallest lambda1 decides. OPTS are SOLVE_FUSED's.
  bound = 0;
  if problem.K < 2 || problem.p < 2
    return;
  end
  lambda1s = sort(lambda1s, 'descend');
  if fusion_kind(problem.penalty.fusion).bounding   % it empties rather than fuses
    bound = path_fusion_bound(problem, [], lambda1s(end));
    return;
  end
  previous = [];
  for i = 1:numel(lambda1s)
    F = fused_fit(fn, problem, lambda1s(i), opts, previous);
    previous = F;
    bound = max(bound, path_fusion_bound(problem, F, lambda1s(i)));
  end
end
