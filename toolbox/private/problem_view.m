function view = problem_view(problem, kind, k)
% PROBLEM_VIEW  A problem derived from one PREPARE_PROBLEM made.
%
%   VIEW = PROBLEM_VIEW(PROBLEM, 'layer', k) is layer k alone: a problem
%   of one layer with its own data or covariance, weight, sample size,
%   variances, scale, names and penalty weights (for its own screening and
%   solve at lambda2 = 0).
%   VIEW = PROBLEM_VIEW(PROBLEM, 'fused') is the problem of fully fused
%   layers: one layer with S = sum_k w_k*S_k/W and weight W = sum_k w_k, n
%   = sum_k n_k (the fit every layer shares at a large lambda2), for the
%   plain penalty.
%
%   Every view is made here, from all of PROBLEM's fields, so that a field
%   added to the problem reaches its views.
  view = problem;
  view.K = 1;
  switch kind
    case 'layer'
      view.w = problem.w(k);
      view.nk = problem.nk(k);
      view.d = problem.d(:, k);
      view.scale = problem.scale(:, k);
      view.missing = problem.missing(k);
      view.layerNames = problem.layerNames(k);
      if ~isempty(problem.penalty.weights) && size(problem.penalty.weights, 3) > 1
        view.penalty.weights = problem.penalty.weights(:, :, k);
      end
      if isempty(problem.S)
        view.X = problem.X(k);
      else
        view.S = problem.S(:, :, k);
      end
    case 'fused'
      W = sum(problem.w);
      view.S = sum(weighted_stack(problem, 1), 3) / W;
      view.X = {};
      view.d = diag(view.S);
      view.w = W;
      view.nk = sum(problem.nk);
      view.scale = ones(problem.p, 1);
      view.missing = sum(problem.missing);
      view.layerNames = {'fused'};
    otherwise
      error('problem_view:badKind', 'unknown view ''%s''.', kind);
  end
end
