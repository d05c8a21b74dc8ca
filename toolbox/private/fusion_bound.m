function b = fusion_bound(problem, lambda1, kind)
% FUSION_BOUND  The lambda2 at and above which the solver works fully fused.
%
%   B = FUSION_BOUND(PROBLEM, lambda1) is the core's fusion bound for this
%   problem's penalty at lambda1 (FUSIONBOUND's 'bound', the value
%   PROXNEWTON solves at and reports as info.lambda2): every lambda2 >= B
%   has the same minimiser. B = FUSION_BOUND(PROBLEM, lambda1, 'chain') is
%   the plain chain's bound on the same data, whatever the penalty.
%   In the data's units; 0 for one layer of 'chain' or 'all'.
  pen = rmfield(problem.penalty, 'plain');
  if nargin > 2
    pen = struct('fusion', kind, 'penalizeDiagonal', false, 'weights', []);
  end
  b = fusionbound('bound', problem.d, problem.w, lambda1, pen);
end
