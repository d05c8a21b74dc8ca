function b = fusion_bound(problem, kind)
% FUSION_BOUND  The lambda2 at and above which the core solves fully fused.
%
%   B = FUSION_BOUND(PROBLEM) is the fusion bound PROXNEWTON works at for
%   this problem's penalty (its info.lambda2 at lambda2 = Inf), or Inf where
%   none is known to the core (other penalties than the chain and 'all'
%   without weights or the diagonal). B = FUSION_BOUND(PROBLEM, 'chain') is
%   the plain chain's bound on the same data, whatever the penalty (the top
%   of a path's lambda2 grid). The core's bound depends on each layer's
%   weight and largest variance (PROXNEWTON's help), so it is asked with a
%   1-by-1-by-K stack of those and no step. With one layer the chain and
%   'all' have no fusion term, and 0 is used.
  pen = rmfield(problem.penalty, 'plain');
  if nargin > 1
    pen = struct('fusion', kind, 'penalizeDiagonal', false, 'weights', []);
  end
  if problem.K < 2 && ~strcmp(pen.fusion, 'group')
    b = 0;
    return;
  end
  probe = reshape(max(problem.d, [], 1), 1, 1, problem.K);
  if ~isempty(pen.weights)
    pen.weights = ones(1, 1, size(pen.weights, 3));
  end
  [~, info] = proxnewton(probe, problem.w, 0, Inf, [], 1, 0, 1, '', pen);
  b = info.lambda2;
end
